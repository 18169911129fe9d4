// The host's fixture modules report some of their calls through vst3_fixture_note, which
// this test program exports. Calls are counted here, and the next call of a name can be held
// inside the plug-in (as a slow plug-in would hold it) until the test lets it go.
#pragma once

#include <string>

namespace fixture_notes {

int count(const std::string& what);
// The next call named `what` waits until release().
void hold_next(const std::string& what);
// Returns once the held call has begun (and is waiting).
void wait_held();
void release();

}  // namespace fixture_notes
