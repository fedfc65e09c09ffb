// The scrape's text: every figure of the metrics and the spool's depth in Prometheus's text
// format, with the names and labels an operator's queries use.
#pragma once

#include <string>

#include "records/metrics.h"
#include "records/spool_depth.h"

namespace corvane {

std::string MetricsPage(const Metrics& metrics, const SpoolDepth& spool);

}  // namespace corvane
