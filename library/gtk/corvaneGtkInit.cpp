// SPDX-License-Identifier: MIT
// The run-time binding of the window-system toolkit: the launcher links no
// toolkit library, so the first start of the toolkit opens the five libraries
// by file name and fills the record gtk from five tables of exported names.
// Every one of the 42 names must be found for the binding to succeed, and the
// libraries stay loaded until the process ends so that the addresses stay valid.
#include <dlfcn.h>
#include <string.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"
#include "corvaneObserver.h"

GTK_PTRS gtk;  // the bound toolkit; not_initialized 1 and every pointer null until loadGtk; written only by loadGtk

// The five toolkit libraries, by the file names the loader finds them under.
static const char objFile[] = "libgobject-2.0.so.0";
static const char gdkFile[] = "libgdk-x11-2.0.so.0";
static const char pixFile[] = "libgdk_pixbuf-2.0.so.0";
static const char gtkFile[] = "libgtk-x11-2.0.so.0";
static const char x11File[] = "libX11.so.6";

// One table row: the member of gtk named after the symbol, and the symbol's name.
#define GTK_ROW(member) {reinterpret_cast<void**>(&gtk.member), #member}

static FN_TABLE gtkFunctions[] = {  // libgtk-x11-2.0, in member order
    GTK_ROW(gtk_adjustment_new),
    GTK_ROW(gtk_box_set_child_packing),
    GTK_ROW(gtk_container_add),
    GTK_ROW(gtk_dialog_run),
    GTK_ROW(gtk_fixed_new),
    GTK_ROW(gtk_fixed_set_has_window),
    GTK_ROW(gtk_image_new_from_pixbuf),
    GTK_ROW(gtk_init_check),
    GTK_ROW(gtk_message_dialog_new),
    GTK_ROW(gtk_scrolled_window_set_policy),
    GTK_ROW(gtk_scrolled_window_new),
    GTK_ROW(gtk_set_locale),
    GTK_ROW(gtk_signal_connect_full),
    GTK_ROW(gtk_vbox_new),
    GTK_ROW(gtk_widget_destroy),
    GTK_ROW(gtk_widget_destroyed),
    GTK_ROW(gtk_widget_show_all),
    GTK_ROW(gtk_window_new),
    GTK_ROW(gtk_window_resize),
    GTK_ROW(gtk_window_set_title),
    GTK_ROW(gtk_window_set_decorated),
    GTK_ROW(gtk_window_set_position),
    {nullptr, nullptr},
};

// The row order here is not the member order: it decides which members are
// already filled when a later name is missing.
static FN_TABLE gdkFunctions[] = {  // libgdk-x11-2.0
    GTK_ROW(gdk_set_program_class),
    GTK_ROW(gdk_property_change),
    GTK_ROW(gdk_atom_intern),
    GTK_ROW(gdk_window_foreign_new),
    GTK_ROW(gdk_display),
    {nullptr, nullptr},
};

static FN_TABLE pixFunctions[] = {  // libgdk_pixbuf-2.0
    GTK_ROW(gdk_pixbuf_new_from_file),
    GTK_ROW(gdk_pixbuf_get_width),
    GTK_ROW(gdk_pixbuf_get_height),
    {nullptr, nullptr},
};

// All but g_object_unref are GLib's; a lookup through the GObject handle also
// searches the libraries it depends on, so GLib is never opened by name.
static FN_TABLE gobjFunctions[] = {  // libgobject-2.0 and, through it, GLib
    GTK_ROW(g_log_set_handler),
    GTK_ROW(g_log_remove_handler),
    GTK_ROW(g_main_context_iteration),
    GTK_ROW(g_object_unref),
    GTK_ROW(g_timeout_add),
    {nullptr, nullptr},
};

static FN_TABLE x11Functions[] = {  // libX11; XRootWindow comes before XDefaultScreen here
    GTK_ROW(XGetSelectionOwner),
    GTK_ROW(XSetSelectionOwner),
    GTK_ROW(XCreateWindow),
    GTK_ROW(XSync),
    GTK_ROW(XRootWindow),
    GTK_ROW(XDefaultScreen),
    GTK_ROW(XInternAtom),
    {nullptr, nullptr},
};

#undef GTK_ROW

// Binds the rows of table from library, opened from file, in order; 0 when all are bound, -1 at the
// first missing name, with the rows before it stored and the rest untouched.
static int loadGtkSymbols(void* library, FN_TABLE* table, const char* file) {
    for (FN_TABLE* row = table; row->fnName != nullptr; row++) {
        void* address = findSymbol(library, row->fnName);
        if (address == nullptr) {
            if (launchObserver != nullptr) launchObserver->toolkitName(launchObserver->context, file, row->fnName);
            return -1;
        }
        // The member is a function pointer (or Display**) rather than a void*;
        // copying the bytes stores the address without an aliasing store.
        memcpy(row->fnPtr, &address, sizeof address);
    }
    return 0;
}

// Opens one toolkit library straight through the loader, so that a missing
// one prints nothing; an observer is told the loader's text.
static void* openToolkitLibrary(const char* file) {
    void* library = dlopen(file, RTLD_LAZY);
    if (launchObserver != nullptr) {
        launchObserver->toolkitLibrary(launchObserver->context, file, library != nullptr ? nullptr : dlerror());
    }
    return library;
}

int loadGtk(void) {
    // Every library is opened whatever became of the others.
    void* objLib = openToolkitLibrary(objFile);
    void* gdkLib = openToolkitLibrary(gdkFile);
    void* pixLib = openToolkitLibrary(pixFile);
    void* gtkLib = openToolkitLibrary(gtkFile);
    void* x11Lib = openToolkitLibrary(x11File);

    // Nothing of an earlier attempt may survive this one.
    gtk = GTK_PTRS{};
    gtk.not_initialized = 0;

    if (gtkLib == nullptr || loadGtkSymbols(gtkLib, gtkFunctions, gtkFile) != 0) return -1;
    if (gdkLib == nullptr || loadGtkSymbols(gdkLib, gdkFunctions, gdkFile) != 0) return -1;
    if (pixLib == nullptr || loadGtkSymbols(pixLib, pixFunctions, pixFile) != 0) return -1;
    if (objLib == nullptr || loadGtkSymbols(objLib, gobjFunctions, objFile) != 0) return -1;
    if (x11Lib == nullptr || loadGtkSymbols(x11Lib, x11Functions, x11File) != 0) return -1;
    return 0;
}
