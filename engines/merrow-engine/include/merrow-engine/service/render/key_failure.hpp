// A key evidence failure as an engine error: MusicTheory as Theory, the evidence's own
// refusal as Tonality.
#pragma once

#include "merrow-engine/document/key_evidence.hpp"
#include "merrow-engine/domain/engine_error.hpp"

namespace merrow_engine {

EngineError engine_error_from_key(KeyEvidenceFailure failure);

}  // namespace merrow_engine
