print("READY")
