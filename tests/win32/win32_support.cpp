/*
 * Gives the Windows dialog tests their common setup, a snapshot of a window's state and a BMP
 * capture of the dialog. Inspect reads whatever handle it is given straight from the system, while
 * SaveScreenshot takes the window from the dialog, copies its pixels through GDI, builds the file
 * in memory and writes it under ArtifactsDir. SaveScreenshot needs a dialog whose window exists,
 * and its failed assertions end only the function itself, not the calling test.
 */
#include "win32/win32_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

#include "platform/system/win32.hpp"

namespace qx::test {

void InitCommonControlsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
  });
}

RealWindow Inspect(void* handle) {
  const HWND window = static_cast<HWND>(handle);
  RealWindow real;
  // A null handle yields the defaults: hidden, disabled, empty text.
  if (window == nullptr) return real;
  real.visible = IsWindowVisible(window) != FALSE;
  real.enabled = IsWindowEnabled(window) != FALSE;
  const int length = GetWindowTextLengthW(window);
  // One extra character leaves room for the terminator; the resize to the count actually copied
  // then drops it, and also fits a text that got shorter between the two calls.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  real.text = platform::win32::Utf16(text);
  RECT rect{};
  GetWindowRect(window, &rect);
  // Treats the RECT as two points, top left and bottom right. Without a parent the coordinates
  // stay those of the screen.
  MapWindowPoints(HWND_DESKTOP, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  real.rect = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  return real;
}

std::filesystem::path ArtifactsDir() {
  if (const char* dir = std::getenv("QX_ARTIFACTS_DIR"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  wchar_t exe[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  // Two levels up from the program: build/tests/x.exe gives build/artifacts.
  return std::filesystem::path(exe).parent_path().parent_path() / "artifacts";
}

namespace {

template <typename T>
void Put(std::vector<char>& out, T value) {
  // Low byte first, as BMP wants it: 0x4D42 goes out as 0x42, 0x4D.
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xFF));
  }
}

}  // namespace

void SaveScreenshot(platform::Win32Dialog& dialog, const std::string& name) {
  const HWND window = static_cast<HWND>(dialog.WindowHandle());
  ASSERT_NE(window, nullptr) << "no dialog for " << name;
  // Let everything queued be painted first: a round trip behind the pending messages.
  dialog.RunOnUiThread([&] { UpdateWindow(window); });
  RECT client{};
  GetClientRect(window, &client);
  const int width = client.right;
  const int height = client.bottom;
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);

  // What the display shows of the client area, copied into a bottom-up 24-bit DIB.
  const HDC screen = GetDC(window);
  const HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  // GDI may batch the copy, so it must be finished before the bits are read directly.
  GdiFlush();
  // BMP rows are padded to four bytes: a width of 5 gives 15 bytes, rounded up to 16.
  const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  const std::size_t imageBytes = stride * static_cast<std::size_t>(height);

  std::vector<char> file;
  Put<uint16_t>(file, 0x4D42);  // "BM"
  Put<uint32_t>(file, static_cast<uint32_t>(14 + sizeof(BITMAPINFOHEADER) + imageBytes));
  Put<uint32_t>(file, 0);
  Put<uint32_t>(file, static_cast<uint32_t>(14 + sizeof(BITMAPINFOHEADER)));
  const auto* header = reinterpret_cast<const char*>(&info.bmiHeader);
  file.insert(file.end(), header, header + sizeof(BITMAPINFOHEADER));
  const auto* pixels = static_cast<const char*>(bits);
  file.insert(file.end(), pixels, pixels + imageBytes);

  // The bitmap has to leave the DC before it can be deleted, and its bits go with it, so this
  // comes after the pixels are copied.
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(window, screen);

  std::filesystem::create_directories(ArtifactsDir());
  const std::filesystem::path path = ArtifactsDir() / name;
  std::ofstream out(path, std::ios::binary);
  out.write(file.data(), static_cast<std::streamsize>(file.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path.string();
  std::cout << "screenshot: " << path.string() << std::endl;
}

}  // namespace qx::test
