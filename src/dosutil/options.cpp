#include "dosutil/options.h"

namespace dosutil {

WorkingOptionsRecord WorkingOptions;

}  // namespace dosutil
