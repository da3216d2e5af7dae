# Copies standard input to standard output, each line behind the time in
# microseconds at which it was read, flushed at once.
fconfigure stdin -translation binary
fconfigure stdout -translation binary -buffering line
while {[gets stdin line] >= 0} { puts "[clock microseconds] $line" }
