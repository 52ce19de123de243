#pragma once

#include <string>

#include "support/secret_text.hpp"

namespace merivane::agent::llm {

using merivane::SecretText;
using merivane::wipe_text;

// `text` with every occurrence of the secret replaced by "***" (nothing to replace for an
// empty secret).
std::string redact_secret(std::string text, const SecretText& secret);

} // namespace merivane::agent::llm
