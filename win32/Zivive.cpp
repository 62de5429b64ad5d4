#include "Zivive.h"
