// The running call's settings record, constant-initialised so that it holds its defaults
// before any dynamic initialiser (the load-time reset among them) runs.
#include "record/report/settings.h"

namespace report {

constinit CallSettings settings;

}  // namespace report
