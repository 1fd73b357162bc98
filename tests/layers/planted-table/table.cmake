# A level table out of order, for tests/layers: config names link, whose row comes after it,
# and link names config back, which the includes alone would never show as a circle; report
# names a folder with no row.
set(VORLANE_LAYERS
    "device:"
    "shell:"
    "config:device link shell"
    "link:config device shell"
    "report:config paper")
