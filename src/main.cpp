#include "lib/startup.h"

int main() { return vellora::run(); }
