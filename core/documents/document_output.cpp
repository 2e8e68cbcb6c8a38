/*
 * Hands out the calling thread's own guard slot by reference, null until set.
 */
#include "core/documents/document_output.h"

namespace corvane::documents {

const files::OutputGuard*& current_document_guard() {
  thread_local const files::OutputGuard* guard = nullptr;
  return guard;
}

}  // namespace corvane::documents
