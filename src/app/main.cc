#include "app/request_loop.h"

int main() { return pdfworker::start_runtime(pdfworker::run_request_loop); }
