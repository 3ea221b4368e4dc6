// SPDX-License-Identifier: MIT
// The window-system toolkit as the launcher sees it: a record of pointers to
// the few GTK 2, GDK, GDK-PixBuf, GObject and Xlib symbols it binds at run
// time, and the rows that tell the binding which name fills which member. The
// toolkit is never linked and its headers are not used, so the opaque types
// and the function types are declared here.
#ifndef CORVANE_GTK_H
#define CORVANE_GTK_H

// Scalar types under the toolkit's own names.
typedef int gboolean;
typedef int gint;
typedef unsigned int guint;
typedef unsigned long gulong;
typedef double gdouble;
typedef char gchar;
typedef unsigned char guchar;
typedef void* gpointer;
typedef unsigned long GType;
typedef unsigned long XID;
typedef XID Window;
typedef unsigned long Atom;
typedef unsigned long Time;
typedef unsigned int GdkNativeWindow;
typedef int GtkDialogFlags;
typedef int GtkMessageType;
typedef int GtkButtonsType;
typedef int GtkPackType;
typedef int GtkPolicyType;
typedef int GtkWindowType;
typedef int GtkWindowPosition;
typedef int GdkPropMode;
typedef int GLogLevelFlags;

// Opaque toolkit records; only pointers to them are handled.
struct GtkObject;
struct GtkWidget;
struct GtkBox;
struct GtkContainer;
struct GtkDialog;
struct GtkFixed;
struct GtkWindow;
struct GtkScrolledWindow;
struct GtkAdjustment;
struct GdkPixbuf;
struct GdkWindow;
struct GdkAtomData;
struct GObject;
struct GMainContext;
struct GError;
struct Display;
struct Visual;
struct XSetWindowAttributes;
typedef GdkAtomData* GdkAtom;

typedef void (*GtkSignalFunc)(void);
typedef void (*GtkCallbackMarshal)(GtkObject*, gpointer, guint, void*);
typedef void (*GtkDestroyNotify)(gpointer);
typedef void (*GLogFunc)(const gchar*, GLogLevelFlags, const gchar*, gpointer);
typedef gboolean (*GSourceFunc)(gpointer);

// The bound toolkit: 44 members, each pointer named after the symbol it holds.
// The dialog calls only six of them, yet every one of the 42 bound names is
// looked up and the binding fails when any is missing: that is what tells a
// complete toolkit from a partial or foreign one, so a member that looks
// unused must not be dropped from the record or from the tables.
struct GTK_PTRS {
    short not_initialized = 1;  // 1 until the first binding attempt clears the record
    GtkObject* (*gtk_adjustment_new)(gdouble, gdouble, gdouble, gdouble, gdouble, gdouble);
    void (*gtk_box_set_child_packing)(GtkBox*, GtkWidget*, gboolean, gboolean, guint, GtkPackType);
    void (*gtk_container_add)(GtkContainer*, GtkWidget*);
    gint (*gtk_dialog_run)(GtkDialog*);
    GtkWidget* (*gtk_fixed_new)(void);
    void (*gtk_fixed_set_has_window)(GtkFixed*, gboolean);
    GtkWidget* (*gtk_image_new_from_pixbuf)(GdkPixbuf*);
    gboolean (*gtk_init_check)(int*, char***);
    GtkWidget* (*gtk_message_dialog_new)(GtkWindow*, GtkDialogFlags, GtkMessageType, GtkButtonsType,
                                         const gchar*, ...);
    void (*gtk_scrolled_window_set_policy)(GtkScrolledWindow*, GtkPolicyType, GtkPolicyType);
    GtkWidget* (*gtk_scrolled_window_new)(GtkAdjustment*, GtkAdjustment*);
    gchar* (*gtk_set_locale)(void);
    gulong (*gtk_signal_connect_full)(GtkObject*, const gchar*, GtkSignalFunc, GtkCallbackMarshal, gpointer,
                                      GtkDestroyNotify, gint, gint);
    GtkWidget* (*gtk_vbox_new)(gboolean, gint);
    void (*gtk_widget_destroy)(GtkWidget*);
    void (*gtk_widget_destroyed)(GtkWidget*, GtkWidget**);
    void (*gtk_widget_show_all)(GtkWidget*);
    GtkWidget* (*gtk_window_new)(GtkWindowType);
    void (*gtk_window_resize)(GtkWindow*, gint, gint);
    void (*gtk_window_set_title)(GtkWindow*, const gchar*);
    void (*gtk_window_set_decorated)(GtkWindow*, gboolean);
    void (*gtk_window_set_position)(GtkWindow*, GtkWindowPosition);
    guint (*g_log_set_handler)(const gchar*, GLogLevelFlags, GLogFunc, gpointer);
    void (*g_log_remove_handler)(const gchar*, guint);
    gboolean (*g_main_context_iteration)(GMainContext*, gboolean);
    void (*g_object_unref)(gpointer);
    GObject* (*g_object_new)(GType, const gchar*, ...);
    guint (*g_timeout_add)(guint, GSourceFunc, gpointer);
    GdkPixbuf* (*gdk_pixbuf_new_from_file)(const char*, GError**);
    int (*gdk_pixbuf_get_width)(const GdkPixbuf*);
    int (*gdk_pixbuf_get_height)(const GdkPixbuf*);
    void (*gdk_set_program_class)(const char*);
    GdkWindow* (*gdk_window_foreign_new)(GdkNativeWindow);
    void (*gdk_property_change)(GdkWindow*, GdkAtom, GdkAtom, gint, GdkPropMode, const guchar*, gint);
    GdkAtom (*gdk_atom_intern)(const gchar*, gboolean);
    Window (*XGetSelectionOwner)(Display*, Atom);
    void (*XSetSelectionOwner)(Display*, Atom, Window, Time);
    Window (*XCreateWindow)(Display*, Window, int, int, unsigned int, unsigned int, unsigned int, int,
                            unsigned int, Visual*, unsigned long, XSetWindowAttributes*);
    void (*XSync)(Display*, int);
    int (*XDefaultScreen)(Display*);
    Window (*XRootWindow)(Display*, int);
    Atom (*XInternAtom)(Display*, const char*, int);
    Display** gdk_display;  // GDK's exported variable, not a function
};

// One row of a binding table; a table ends with a row whose fnName is null.
struct FN_TABLE {
    void** fnPtr;        // the member of gtk that receives the address
    const char* fnName;  // the exported name to look up
};

extern GTK_PTRS gtk;          // the process's one bound toolkit; written only by loadGtk
extern int gtkInitialized;    // 1 once the toolkit is loaded and started; never cleared

// Opens the five toolkit libraries and binds every table; 0 when all of it is bound, else -1.
int loadGtk(void);
// Loads and starts the toolkit once; 0 when it is ready, -1 when it cannot be loaded or started.
int initWindowSystem(int* pArgc, char** argv);

#endif
