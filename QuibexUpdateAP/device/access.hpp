// What a user does about a hub that this user may not open (Linux): the command that gives the
// user at the seat access to it, the package's udev rule written by hand, then the rules reloaded
// and applied. The dialog's message box and the command line both give it.
#pragma once

namespace qx::device {

inline constexpr char16_t HUB_ACCESS_COMMAND[] =
    u"echo 'SUBSYSTEM==\"hidraw\", KERNELS==\"0003:3F1D:0C2B.*\", TAG+=\"uaccess\"' | "
    u"sudo tee /etc/udev/rules.d/70-quibex-hub.rules && "
    u"sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=hidraw";

}  // namespace qx::device
