// The controller program of the three-axis PCB boring machine.
#include "platform/select.h"

int main(int argc, char** argv) { return vexul::run_program(argc, argv); }
