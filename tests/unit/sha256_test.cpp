// SPDX-License-Identifier: MIT
// The dry run's SHA-256 against OpenSSL's, at the lengths where the padding
// changes shape (a block boundary, the 56-byte room for the length) and
// across the reads of a file.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/sha256.h"

namespace
{

std::string openssl_hex(const std::vector<unsigned char> &data)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(data.data(), data.size(), digest);
    char hex[65];
    for (int i = 0; i < SHA256_DIGEST_LENGTH; i++)
        snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::vector<unsigned char> content(size_t size)
{
    std::vector<unsigned char> data(size);
    for (size_t i = 0; i < size; i++)
        data[i] = (unsigned char)(i * 131 + 7);
    return data;
}

TEST(Sha256, MatchesOpenSslAtEveryPaddingShape)
{
    for (size_t size : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 4096, 10007}) {
        std::vector<unsigned char> data = content(size);
        sha256_state state;
        dare_sha256_init(&state);
        // Two pieces, so a block is completed from a partial one.
        dare_sha256_update(&state, data.data(), size / 3);
        dare_sha256_update(&state, data.data() + size / 3, size - size / 3);
        char hex[65];
        dare_sha256_final_hex(&state, hex);
        EXPECT_EQ(hex, openssl_hex(data)) << size << " bytes";
    }
}

TEST(Sha256, KnownAnswerAndFile)
{
    sha256_state state;
    dare_sha256_init(&state);
    dare_sha256_update(&state, "abc", 3);
    char hex[65];
    dare_sha256_final_hex(&state, hex);
    EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    std::vector<unsigned char> data = content(9000); // more than one read's buffer
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(data.data(), 1, data.size(), f), data.size());
    fflush(f);
    rewind(f);
    ASSERT_EQ(dare_sha256_fd_hex(fileno(f), hex), 0);
    fclose(f);
    EXPECT_EQ(hex, openssl_hex(data));
}

} // namespace
