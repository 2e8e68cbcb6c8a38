// The desktop program's dialogs: GTK's native file choosers.
#include "app/program_dialogs.h"

#include "platform/shell/gtk_dialogs.h"

namespace corvane {

std::shared_ptr<corvane::platform::dialogs::DialogService> make_program_dialog_service() {
  return corvane::platform::shell::make_gtk_dialog_service();
}

}  // namespace corvane
