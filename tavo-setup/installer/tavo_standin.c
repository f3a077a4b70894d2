/* The program the packaged installer installs as Tavo.exe in this
   repository's builds: the desktop shell has no Windows build here, so this
   stands in for it and only says what it is. */
#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR command_line, int show) {
  (void)instance;
  (void)previous;
  (void)command_line;
  (void)show;
  MessageBoxW(NULL, L"Tavo 18.0.0 is installed. This build carries a stand-in for the desktop program.", L"Tavo",
              MB_OK | MB_ICONINFORMATION);
  return 0;
}
