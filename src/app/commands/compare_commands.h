#pragma once
// Command bodies of compare: the compare job, the difference overlay and the report job.

#include "app/call.h"

namespace qv {

void pdf_compare_start(const CallPtr& call);
void pdf_compare_overlay(const CallPtr& call);
void pdf_compare_report_start(const CallPtr& call);

}  // namespace qv
