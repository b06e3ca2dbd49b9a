# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_FB_SHOWPICTURE_PATH)/package/*/*.mk))
