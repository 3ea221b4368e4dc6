// The run-time binding of the window-system toolkit: the launcher links no
// toolkit library, so the first start of the toolkit opens the five libraries
// by file name and fills the record gtk from five tables of exported names.
// Every one of the 42 names must be found for the binding to succeed, and the
// libraries stay loaded until the process ends so that the addresses stay valid.
#include <dlfcn.h>
#include <string.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"

GTK_PTRS gtk;  // the bound toolkit; not_initialized 1 and every pointer null until loadGtk; written only by loadGtk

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

// Binds the rows of table from library in order; 0 when all are bound, -1 at the
// first missing name, with the rows before it stored and the rest untouched.
static int loadGtkSymbols(void* library, FN_TABLE* table) {
    for (FN_TABLE* row = table; row->fnName != nullptr; row++) {
        void* address = findSymbol(library, row->fnName);
        if (address == nullptr) return -1;
        // The member is a function pointer (or Display**) rather than a void*;
        // copying the bytes stores the address without an aliasing store.
        memcpy(row->fnPtr, &address, sizeof address);
    }
    return 0;
}

int loadGtk(void) {
    // Every library is opened whatever became of the others, and straight
    // through the loader, so a missing one prints nothing.
    void* objLib = dlopen("libgobject-2.0.so.0", RTLD_LAZY);
    void* gdkLib = dlopen("libgdk-x11-2.0.so.0", RTLD_LAZY);
    void* pixLib = dlopen("libgdk_pixbuf-2.0.so.0", RTLD_LAZY);
    void* gtkLib = dlopen("libgtk-x11-2.0.so.0", RTLD_LAZY);
    void* x11Lib = dlopen("libX11.so.6", RTLD_LAZY);

    // Nothing of an earlier attempt may survive this one.
    gtk = GTK_PTRS{};
    gtk.not_initialized = 0;

    if (gtkLib == nullptr || loadGtkSymbols(gtkLib, gtkFunctions) != 0) return -1;
    if (gdkLib == nullptr || loadGtkSymbols(gdkLib, gdkFunctions) != 0) return -1;
    if (pixLib == nullptr || loadGtkSymbols(pixLib, pixFunctions) != 0) return -1;
    if (objLib == nullptr || loadGtkSymbols(objLib, gobjFunctions) != 0) return -1;
    if (x11Lib == nullptr || loadGtkSymbols(x11Lib, x11Functions) != 0) return -1;
    return 0;
}
