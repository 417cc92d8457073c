// The host's SDK as a plug-in sees it: include this one header.
#pragma once

#include "xsi_decl.h"
#include "xsi_export.h"
#include "xsi_objects.h"
#include "xsi_ref.h"
#include "xsi_status.h"
#include "xsi_string.h"
#include "xsi_value.h"
