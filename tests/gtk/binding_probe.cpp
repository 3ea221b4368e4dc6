// Runs loadGtk once in a fresh process and prints what became of the record
// gtk, for the binding tests that start it with a chosen LD_LIBRARY_PATH. With
// the argument "stale", every pointer member first gets a marker address, as
// if an earlier attempt had bound it, so that the test sees what a new attempt
// leaves of it. Output, one item a line:
//   result <loadGtk's result>
//   not_initialized <value>
//   <member> null | <member> <file name of the defining library> <symbol at that address>
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "corvaneCommon.h"
#include "corvaneGtk.h"

namespace {

struct Member {
    const char* name;  // the member, named after its symbol
    size_t offset;     // its place in GTK_PTRS
};

#define MEMBER(m) {#m, offsetof(GTK_PTRS, m)}
const Member members[] = {  // every pointer member, in record order
    MEMBER(gtk_adjustment_new), MEMBER(gtk_box_set_child_packing), MEMBER(gtk_container_add),
    MEMBER(gtk_dialog_run), MEMBER(gtk_fixed_new), MEMBER(gtk_fixed_set_has_window),
    MEMBER(gtk_image_new_from_pixbuf), MEMBER(gtk_init_check), MEMBER(gtk_message_dialog_new),
    MEMBER(gtk_scrolled_window_set_policy), MEMBER(gtk_scrolled_window_new), MEMBER(gtk_set_locale),
    MEMBER(gtk_signal_connect_full), MEMBER(gtk_vbox_new), MEMBER(gtk_widget_destroy),
    MEMBER(gtk_widget_destroyed), MEMBER(gtk_widget_show_all), MEMBER(gtk_window_new),
    MEMBER(gtk_window_resize), MEMBER(gtk_window_set_title), MEMBER(gtk_window_set_decorated),
    MEMBER(gtk_window_set_position), MEMBER(g_log_set_handler), MEMBER(g_log_remove_handler),
    MEMBER(g_main_context_iteration), MEMBER(g_object_unref), MEMBER(g_object_new),
    MEMBER(g_timeout_add), MEMBER(gdk_pixbuf_new_from_file), MEMBER(gdk_pixbuf_get_width),
    MEMBER(gdk_pixbuf_get_height), MEMBER(gdk_set_program_class), MEMBER(gdk_window_foreign_new),
    MEMBER(gdk_property_change), MEMBER(gdk_atom_intern), MEMBER(XGetSelectionOwner),
    MEMBER(XSetSelectionOwner), MEMBER(XCreateWindow), MEMBER(XSync), MEMBER(XDefaultScreen),
    MEMBER(XRootWindow), MEMBER(XInternAtom), MEMBER(gdk_display),
};
#undef MEMBER

void* readMember(const Member& m) {
    void* value;
    memcpy(&value, reinterpret_cast<const char*>(&gtk) + m.offset, sizeof value);
    return value;
}

void writeMember(const Member& m, void* value) {
    memcpy(reinterpret_cast<char*>(&gtk) + m.offset, &value, sizeof value);
}

int staleMarker;  // its address stands for a symbol bound by an earlier attempt

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "stale") == 0) {
        for (const Member& m : members) writeMember(m, &staleMarker);
    }

    int result = loadGtk();
    printf("result %d\n", result);
    printf("not_initialized %d\n", gtk.not_initialized);
    for (const Member& m : members) {
        void* value = readMember(m);
        Dl_info info;
        if (value == nullptr) {
            printf("%s null\n", m.name);
        } else if (value == &staleMarker) {
            printf("%s stale\n", m.name);
        } else if (dladdr(value, &info) != 0 && info.dli_fname != nullptr && info.dli_sname != nullptr) {
            const char* slash = strrchr(info.dli_fname, '/');
            printf("%s %s %s\n", m.name, slash != nullptr ? slash + 1 : info.dli_fname, info.dli_sname);
        } else {
            printf("%s unknown\n", m.name);
        }
    }
    return 0;
}
