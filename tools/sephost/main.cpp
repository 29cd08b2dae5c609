#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "commands.h"

int main(int argc, char** argv) {
#ifdef _WIN32
    // Lines end in LF as on every other platform: the text streams would write CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A fault is reported by the tool (module_guard.h), never by a dialog.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
#endif
    return sephost_main(argc, argv, std::cout, std::cerr);
}
