# A script that fails on its third line: xsisim logs the error and exits 1.
Application.LogMessage("before the error")
raise RuntimeError("stop here")
