#include "output/netcdf.h"
