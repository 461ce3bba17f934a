/*
 * Defines a `main` inside the namespace that ignores its arguments and returns 0.
 */
#include "server/main.h"
namespace zandrel::main {
int main(int, char**) { return 0; }
}
