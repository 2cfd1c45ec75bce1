#include "rootgate/pam_login.h"

#include <security/pam_appl.h>
#include <string.h>

#include <cstdlib>

#include "foundation/exception.h"

namespace tav {

namespace {

struct Conversation {
  const LoginInput* input;
  bool passwordGiven = false;
};

// Owns the handle so every path ends the transaction; pam_end wipes the
// copy of the password that libpam keeps as PAM_AUTHTOK.
class PamTransaction {
 public:
  PamTransaction(const char* id, const pam_conv* conv, const std::string& confdir) {
    int status = pam_start_confdir(kPamService, id, conv,
                                   confdir.empty() ? nullptr : confdir.c_str(), &handle_);
    if (status != PAM_SUCCESS) {
      // libpam drops the handle itself when it cannot read the service's
      // configuration; its reason text needs no handle.
      std::string reason = pam_strerror(handle_, status);
      if (handle_ != nullptr) pam_end(handle_, status);
      throw Exception("PAM cannot start: " + reason);
    }
  }
  ~PamTransaction() { pam_end(handle_, status_); }
  PamTransaction(const PamTransaction&) = delete;
  PamTransaction& operator=(const PamTransaction&) = delete;

  bool run(int (*step)(pam_handle_t*, int)) {
    status_ = step(handle_, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    return status_ == PAM_SUCCESS;
  }

 private:
  pam_handle_t* handle_ = nullptr;
  int status_ = PAM_SUCCESS;
};

char* copyOf(const char* text, size_t size) {
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, size);
  copy[size] = '\0';
  return copy;
}

void freeResponses(pam_response* responses, int count) {
  for (int i = 0; i < count; ++i) {
    if (responses[i].resp == nullptr) continue;
    explicit_bzero(responses[i].resp, strlen(responses[i].resp));
    free(responses[i].resp);
  }
  free(responses);
}

// Answers the password prompt once and a visible prompt with the id.
// Messages from the modules are dropped: nothing PAM says may reach the
// output, where the server looks for its success word.
char* answer(const pam_message& message, Conversation& conversation, bool& failed) {
  const LoginInput& input = *conversation.input;
  switch (message.msg_style) {
    case PAM_PROMPT_ECHO_OFF:
      if (conversation.passwordGiven) break;
      conversation.passwordGiven = true;
      if (char* copy = copyOf(input.password.data(), input.password.size())) return copy;
      break;
    case PAM_PROMPT_ECHO_ON:
      if (char* copy = copyOf(input.id.data(), input.id.size())) return copy;
      break;
    case PAM_ERROR_MSG:
    case PAM_TEXT_INFO:
      return nullptr;
    default:
      break;
  }
  failed = true;
  return nullptr;
}

int converse(int count, const pam_message** messages, pam_response** responses, void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(count), sizeof(pam_response)));
  if (replies == nullptr) return PAM_BUF_ERR;
  auto& conversation = *static_cast<Conversation*>(data);
  bool failed = false;
  for (int i = 0; i < count && !failed; ++i) {
    replies[i].resp = answer(*messages[i], conversation, failed);
  }
  if (failed) {
    freeResponses(replies, count);
    return PAM_CONV_ERR;
  }
  *responses = replies;
  return PAM_SUCCESS;
}

}  // namespace

void authenticateWithPam(const LoginInput& input, const std::string& confdir) {
  Conversation conversation{&input};
  pam_conv conv{converse, &conversation};
  PamTransaction transaction(input.id.c_str(), &conv, confdir);
  if (!transaction.run(pam_authenticate) || !transaction.run(pam_acct_mgmt)) {
    throw Exception("PAM authentication failed");
  }
}

}  // namespace tav
