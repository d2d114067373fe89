/*
 * Builds the context from its members' default initialisers alone.
 */
#include "shell/app_context.h"

namespace lumenhold::shell {

ApplicationContext build_application_context() { return ApplicationContext{}; }

}  // namespace lumenhold::shell
