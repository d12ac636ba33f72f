// Prints the sentence vorlane-send prints when the transfer of FILE ends as
// the arguments say, for the page's tests to compare the page's with:
//   vorlane_outcome_text FILE END PORT SENT [FAILED DETAIL] [ELAPSED_MS]
// END is the end's short name (transferEndName): sent, stopped, refused...
#include <cstdlib>
#include <iostream>
#include <string>

#include "transfer/outcome_text.h"
#include "transfer/refusal_text.h"
#include "transfer/transfer_plan.h"

int main(int argc, char** argv) {
  constexpr int kLeastArguments = 5;
  int end = 0;
  while (argc >= kLeastArguments && end < kTransferEndCount &&
         transferEndName(static_cast<TransferEnd>(end)) != std::string(argv[2])) {
    ++end;
  }
  if (argc < kLeastArguments || end == kTransferEndCount) {
    std::cerr << "usage: vorlane_outcome_text FILE END PORT SENT [FAILED DETAIL] [ELAPSED_MS]\n";
    return 2;
  }
  TransferPlan plan;
  PlanProblem problem;
  if (!loadTransferPlan(argv[1], plan, problem)) {
    std::cerr << refusalMessage(argv[1], problem);
    return 1;
  }
  TransferOutcome outcome;
  outcome.end = static_cast<TransferEnd>(end);
  outcome.port = argv[3];
  outcome.messagesSent = std::strtoul(argv[4], nullptr, 10);
  int next = kLeastArguments;
  if (messageFailed(outcome.end) && argc >= next + 2) {
    outcome.failedMessage = std::strtoul(argv[next], nullptr, 10);
    outcome.detail = argv[next + 1];
    next += 2;
  }
  if (argc > next) {
    outcome.elapsed = std::chrono::milliseconds(std::strtoll(argv[next], nullptr, 10));
  }
  std::cout << outcomeText(plan, outcome);
  return 0;
}
