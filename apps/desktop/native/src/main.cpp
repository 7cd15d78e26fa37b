/*
 * Entry point: all work is left to plimo::run, after which main returns 0.
 */
#include "lib.hpp"

int main() { plimo::run(); }
