// The program's file dialogs: GtkFileChooserNative (the desktop portal where GTK uses one,
// GTK's own chooser otherwise), created and shown on the GTK main loop on behalf of a
// worker thread that waits for the answer. The main loop never waits for a dialog.
//
// What GTK does differently from the dialogs the commands describe, and how it is met:
// - patterns are case-sensitive, so each extension becomes a "[pP][dD][fF]" glob, and "*" or
//   "*.*" becomes "*" so that names without a dot are listed too (dialogs.h);
// - there is no default extension: when the user saves under a name without one, the first
//   filter's first extension is added; when a file of that fuller name already exists, the
//   save dialog is shown again with that name proposed, so that replacing it is confirmed
//   in the dialog like any other overwrite;
// - overwrite confirmation is off by default and is switched on.
//
// Thread contract: the service's calls block and must come from a thread other than the
// main thread (called on the main thread they answer nothing at once). A dialog asked for
// after the main loop has ended answers nothing. make_gtk_file_filter: main thread.
#pragma once

#include <memory>

#include "platform/dialogs/dialogs.h"

typedef struct _GtkFileFilter GtkFileFilter;

namespace corvane::platform::shell {

std::shared_ptr<dialogs::DialogService> make_gtk_dialog_service();

// The GTK filter of one filter entry: its label as the name and the case-insensitive globs
// as patterns. A floating reference, as gtk_file_filter_new() gives.
GtkFileFilter* make_gtk_file_filter(const dialogs::FileFilter& filter);

}  // namespace corvane::platform::shell
