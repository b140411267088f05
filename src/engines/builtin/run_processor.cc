/*
 * Ends a run of the content interpreter: it closes the processor, always drops it, and merges the
 * close error with the earlier code, memory failures first.
 */
#include "engines/builtin/run_processor.h"

namespace pdfworker {

int finish_processor(fz_context* ctx, pdf_processor* processor, int first_code) {
  if (processor == nullptr) return first_code;
  int close_code = 0;
  fz_var(close_code);
  fz_try(ctx) { pdf_close_processor(ctx, processor); }
  fz_catch(ctx) { close_code = fz_caught(ctx); }
  pdf_drop_processor(ctx, processor);
  if (close_code == FZ_ERROR_MEMORY) return close_code;
  return first_code != 0 ? first_code : close_code;
}

}  // namespace pdfworker
