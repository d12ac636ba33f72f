// Prints the sentence vorlane-send prints when the transfer of FILE ends as
// the arguments say, for the page's tests to compare the page's with:
//   vorlane_outcome_text FILE END PORT SENT [REFUSED DETAIL] [ELAPSED_MS]
// END is sent, stopped, cancelled, gone, removed or refused.
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "transfer/outcome_text.h"
#include "transfer/refusal_text.h"
#include "transfer/transfer_plan.h"

int main(int argc, char** argv) {
  constexpr int kLeastArguments = 5;
  const std::map<std::string, TransferEnd> ends = {
      {"sent", TransferEnd::kSent},       {"stopped", TransferEnd::kStopped},
      {"cancelled", TransferEnd::kCancelled}, {"gone", TransferEnd::kPortGone},
      {"removed", TransferEnd::kConnectionRemoved}, {"refused", TransferEnd::kPortRefused},
  };
  if (argc < kLeastArguments || ends.count(argv[2]) == 0) {
    std::cerr << "usage: vorlane_outcome_text FILE END PORT SENT [REFUSED DETAIL] [ELAPSED_MS]\n";
    return 2;
  }
  TransferPlan plan;
  PlanProblem problem;
  if (!loadTransferPlan(argv[1], plan, problem)) {
    std::cerr << refusalMessage(argv[1], problem);
    return 1;
  }
  TransferOutcome outcome;
  outcome.end = ends.at(argv[2]);
  outcome.port = argv[3];
  outcome.messagesSent = std::strtoul(argv[4], nullptr, 10);
  int next = kLeastArguments;
  if (outcome.end == TransferEnd::kPortRefused && argc >= next + 2) {
    outcome.refusedMessage = std::strtoul(argv[next], nullptr, 10);
    outcome.detail = argv[next + 1];
    next += 2;
  }
  if (argc > next) {
    outcome.elapsed = std::chrono::milliseconds(std::strtoll(argv[next], nullptr, 10));
  }
  std::cout << outcomeText(plan, outcome);
  return 0;
}
