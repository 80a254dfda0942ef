// A program that imports HID.DLL the ordinary way, as the Windows program once did: the loader
// looks for hid.dll in the program's own folder first. It shows whether the system at hand
// would load a hid.dll planted there at all.
#include <windows.h>

extern "C" {
#include <hidsdi.h>
}

int main() {
  GUID guid;
  HidD_GetHidGuid(&guid);
  return 0;
}
