#include "rootgate/helper_main.h"

#include <cstdio>
#include <exception>

#include "rootgate/arguments.h"
#include "rootgate/privilege.h"

namespace tav {

int runHelperMain(const char* program, const char* usage, const std::function<int()>& body) {
  try {
    hardenHelperProcess();
    return body();
  } catch (const UsageError& e) {
    fprintf(stderr, "%s: %s\n%s\n", program, e.message().c_str(), usage);
    return kExitUsage;
  } catch (const Exception& e) {
    fprintf(stderr, "%s: %s\n", program, e.message().c_str());
    return kExitRefused;
  } catch (const std::exception& e) {
    // Out of memory and the like: still a clear refusal, never a core file.
    fprintf(stderr, "%s: internal error: %s\n", program, e.what());
    return kExitRefused;
  }
}

}  // namespace tav
