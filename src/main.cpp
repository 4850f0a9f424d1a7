#include "run.hpp"

int main() { tarvik::run(); }
