// Windows entry point: reports success for every notification (process and
// thread attach and detach) and does nothing else; the library needs no
// initialisation or clean-up.
#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
