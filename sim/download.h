// SPDX-License-Identifier: MIT
// The firmware download: the bytes the device collects from CMD25 in FFU
// mode, kept across FFU-mode exits, and whether they end with a registered
// image.
//
// Each registered image has a rolling hash of its bytes (FirmwareSlot::
// rolling), and the device keeps the same hash over the last `size` bytes
// of the download (DeviceState::window), updated byte by byte as chunks
// come in. Only when the two agree is the tail read back and compared by
// SHA-256, so a download costs time linear in its size however often it
// was broken off and sent again.
#ifndef SIM_DOWNLOAD_H
#define SIM_DOWNLOAD_H

#include <cstddef>
#include <cstdint>

#include "sim/device_state.h"
#include "sim/state_file.h"

namespace emmcsim
{

// The rolling hash of a whole image, for its FirmwareSlot.
uint32_t rolling_hash(const uint8_t *data, size_t len);

// Appends a chunk to the download and moves both images' windows over it.
void append_to_download(StateFile &file, DeviceState &state, const uint8_t *data, size_t len);

// Empties the download.
void clear_download(DeviceState &state);

// Whether the download ends with the image registered in slot `which`.
bool download_ends_with(const StateFile &file, const DeviceState &state, ImageSlot which);

} // namespace emmcsim

#endif
