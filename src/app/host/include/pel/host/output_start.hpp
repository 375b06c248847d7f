#pragma once
// Starting the output without hanging on a sound server that accepts the connection and never
// answers: the start runs on a worker and the interface waits for it only so long. [ui thread]

#include <chrono>
#include <functional>
#include <string>

#include <pel/audio/stream.hpp>
#include <pel/core/result.hpp>

namespace pel {

/// How long starting or reopening the output may take before the sound server counts as not
/// answering.
inline constexpr std::chrono::seconds output_answer_limit{5};

/// "the sound server did not answer within 5 seconds"
std::string no_answer_text();

using StartOutput = std::function<Result<stream::Started, std::string>()>;

/// Runs `start` on a worker and waits for it at most `limit`; past that the failure is
/// `no_answer_text()` and the worker is left behind.
Result<stream::Started, std::string> start_output(std::chrono::milliseconds limit,
                                                  StartOutput start = stream::start);

} // namespace pel
