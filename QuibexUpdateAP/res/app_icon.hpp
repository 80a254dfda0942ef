// The application icon (IDR_MAINFRAME) as the GTK build carries it: PNG images drawn by
// res/icon/draw_icon.py, which also makes the Windows icon group and the packaging icons.
#pragma once

#include <cstdint>
#include <span>

namespace qx::res {

// The PNG image of the icon at `size` × `size` pixels (16, 32 or 48); empty for other sizes.
std::span<const uint8_t> AppIconPng(int size);

}  // namespace qx::res
