/*
 * Program entry: hands the main thread to plimo::run, which never returns.
 */
#include "startup/lib.hpp"

int main() { plimo::run(); }
