/*
 * Formats the no-answer message and starts the output through Pending, turning a start that misses
 * its deadline into that message.
 */
#include <pel/host/output_start.hpp>

#include <fmt/core.h>

#include <pel/host/pending.hpp>

namespace pel {

std::string no_answer_text() {
    return fmt::format("the sound server did not answer within {} seconds",
                       output_answer_limit.count());
}

Result<stream::Started, std::string> start_output(std::chrono::milliseconds limit,
                                                  StartOutput start) {
    auto pending = Pending<Result<stream::Started, std::string>>::run(std::move(start));
    auto started = pending.wait_until(std::chrono::steady_clock::now() + limit);
    // The worker keeps running; a result that comes later is dropped.
    if (!started) return Err(no_answer_text());
    return std::move(*started);
}

} // namespace pel
