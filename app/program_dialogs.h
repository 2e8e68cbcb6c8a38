// The dialog service a program is built with. The desktop program links
// app/program_dialogs.cpp (the GTK dialogs); the end-to-end test program links a stand-in
// that answers from a script instead. Nothing else differs between the two programs.
//
// Thread contract: called once at start-up, before the shell runs.
#pragma once

#include <memory>

#include "platform/dialogs/dialogs.h"

namespace corvane {

std::shared_ptr<corvane::platform::dialogs::DialogService> make_program_dialog_service();

}  // namespace corvane
