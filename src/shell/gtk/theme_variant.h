#pragma once
// The title bar's look of one window, as a hint the window manager draws from.
// Kept apart because the X11 headers' macros clash with ordinary names.
typedef struct _GtkWidget GtkWidget;

namespace tarn2::shell::gtk {

void set_theme_variant(GtkWidget* widget, bool dark);

}  // namespace tarn2::shell::gtk
