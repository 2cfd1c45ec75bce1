#include "rootgate/helper_main.h"

#include <cstdio>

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
  }
}

}  // namespace tav
