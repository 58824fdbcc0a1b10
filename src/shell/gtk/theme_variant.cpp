/*
 * Hints a window's light or dark title bar to an X11 window manager; windows of other backends are
 * left alone.
 */
#include "shell/gtk/theme_variant.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tarn2::shell::gtk {

void set_theme_variant(GtkWidget* widget, bool dark) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(widget);
  // A widget that is not realized has no GDK window yet, so the hint is dropped.
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
  char dark_name[] = "dark";
  char light_name[] = "light";
  gdk_x11_window_set_theme_variant(native, dark ? dark_name : light_name);
#else
  (void)widget;
  (void)dark;
#endif
}

}  // namespace tarn2::shell::gtk
