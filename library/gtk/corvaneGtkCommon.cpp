// SPDX-License-Identifier: MIT
// The platform layer's shared-library access, the toolkit's start-up and the
// error dialog, and the platform's separator characters. The toolkit is
// reached only through the record gtk, bound on the first start.
#include <dlfcn.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"
#include "corvaneLibraryFile.h"
#include "corvaneObserver.h"
#include "corvaneText.h"

const char dirSeparator = '/';   // between path components
const char pathSeparator = ':';  // between the entries of PATH

int gtkInitialized = 0;                           // 1 once the toolkit is loaded and started; never cleared
static int saveArgc = 0;                          // count in use at the first start that got past loading
static char** saveArgv = nullptr;                 // vector in use at that start; fixed once set; not owned
static char emptyProgramName[] = "";              // program name while there is no official name
static int defaultArgc = 1;                       // count of defaultArgv; the toolkit may lower it
static char* defaultArgv[] = {nullptr, nullptr};  // program name, null; static, as saveArgv may keep it

namespace {

// The loader's text for a library that did not open, or a line in its style,
// goes to the observer, or else on standard output before the launcher's own
// report, also when both streams go to one file: one write, unbuffered.
void showLoaderText(const char* library, const char* text) {
    if (launchObserver != nullptr) {
        launchObserver->loaderText(launchObserver->context, library, text);
        return;
    }
    static const char newline[] = "\n";
    struct iovec line[2] = {{const_cast<char*>(text), strlen(text)}, {const_cast<char*>(newline), 1}};
    const ssize_t written = writev(STDOUT_FILENO, line, 2);
    (void)written;  // nothing is left to tell the user when standard output fails
}

}  // namespace

// The reason is shown as the loader would show its own.
bool passesLibraryCheck(const char* library, LibraryFileCheck* check) {
    *check = {libraryFileOk, 0, 0};
    if (findByte(library, dirSeparator) == nullptr) return true;
    if (checkLibraryFile(library, check) == 0) return true;
    char reason[128];
    describeLibraryFileCheck(check, reason, sizeof reason);
    TextBuilder line;
    line.append(library);
    line.append(": ");
    line.append(reason);
    // When memory ran out the launch ends with the out-of-memory line instead.
    if (!line.failed()) showLoaderText(library, line.c_str());
    return false;
}

void* loadLibrary(const char* library) {
    LibraryFileCheck check;
    if (!passesLibraryCheck(library, &check)) return nullptr;
    void* handle = dlopen(library, RTLD_LAZY);
    if (handle == nullptr) {
        const char* reason = dlerror();
        showLoaderText(library, reason != nullptr ? reason : library);
    }
    return handle;
}

void* findSymbol(void* handle, const char* symbol) { return dlsym(handle, symbol); }

void unloadLibrary(void* handle) { dlclose(handle); }

int initWindowSystem(int* pArgc, char** argv) {
    if (gtkInitialized) return 0;
    if (loadGtk() != 0) return -1;

    char* official = getOfficialName();
    defaultArgv[0] = official != nullptr ? official : emptyProgramName;
    if (argv == nullptr) {
        defaultArgc = 1;
        pArgc = &defaultArgc;
        argv = defaultArgv;
    }
    if (saveArgv == nullptr) {
        saveArgc = *pArgc;
        saveArgv = argv;
    }

    gtk.gtk_set_locale();
    // The toolkit may take its own options out of the vector and lower the count.
    if (!gtk.gtk_init_check(pArgc, &argv)) return -1;
    gtkInitialized = 1;
    return 0;
}

void displayMessage(const char* title, const char* message) {
    if (initWindowSystem(&saveArgc, saveArgv) != 0) return;

    // A top-level error dialog with one Close button. The message is only ever
    // the argument of "%s", so any '%' in it is shown as written.
    const GtkDialogFlags destroyWithParent = 2;
    const GtkMessageType errorMessage = 3;
    const GtkButtonsType closeButton = 2;
    GtkWidget* dialog =
        gtk.gtk_message_dialog_new(nullptr, destroyWithParent, errorMessage, closeButton, "%s", message);
    gtk.gtk_window_set_title(reinterpret_cast<GtkWindow*>(dialog), title);
    gtk.gtk_dialog_run(reinterpret_cast<GtkDialog*>(dialog));
    gtk.gtk_widget_destroy(dialog);
}
