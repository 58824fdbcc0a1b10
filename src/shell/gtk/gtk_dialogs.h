#pragma once
// Native file dialogs of the desktop shell: a GtkFileChooserNative (the desktop
// portal's chooser where there is one) shown on the GTK main thread and parented
// to the main window; the calling worker waits for the user's answer.
#include <functional>

#include <tl/expected.hpp>

#include "app/shell.h"
#include "platform/file_dialog.h"

namespace tarn2::shell::gtk {

struct DialogHost {
  std::function<void(std::function<void()>)> post_to_main;  // runs work on the GTK thread
  std::function<void*()> main_window;                       // on the GTK thread: the main GtkWindow or null
  std::function<bool()> stopped;                            // the GTK loop has ended
};

// Call from a worker thread; blocks until the dialog is answered or the loop ends.
Result<platform::DialogAnswer> run_native_dialog(const DialogHost& host, const platform::FileDialogRequest& request);

}  // namespace tarn2::shell::gtk
