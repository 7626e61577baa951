// The running call's settings record, constant-initialised so that it holds its defaults
// before any dynamic initialiser (the load-time reset among them) runs.
#include "report/settings.h"

namespace report {

constinit CallSettings settings;

}  // namespace report
