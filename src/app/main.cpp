// Process entry: hands the command line to SumrixMain.
#include "app/sumrix_main.h"

int main(int argc, char** argv) {
  return sumrix::app::SumrixMain(argc, argv);
}
