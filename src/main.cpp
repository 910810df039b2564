// The process entry: hands control to the application core, which never returns.
#include "core/app.h"

int main() { ostrel::core::run(); }
