// File dialogs answered from a script, remembering what was asked.
#pragma once

#include <deque>
#include <vector>

#include "merrow-app/file_dialogs.hpp"

namespace merrow::test_support {

struct ScriptedDialogs final : FileDialogs {
  std::deque<DialogAnswer> answers;  // none left: the dialog is cancelled
  std::vector<portal_core::FileDialogRequest> asked;
  DialogAnswer run(const portal_core::FileDialogRequest& request) override {
    asked.push_back(request);
    if (answers.empty()) return std::nullopt;
    auto answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

}  // namespace merrow::test_support
