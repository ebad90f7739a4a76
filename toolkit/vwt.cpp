#include "toolkit/vwt.h"
