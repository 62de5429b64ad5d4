#include "Tick.h"
