CREATE INDEX IF NOT EXISTS IDX_Endpoints_EndpointId ON Endpoints (endpoint_id);
CREATE INDEX IF NOT EXISTS IDX_Endpoints_CustomPath ON Endpoints (custom_path);
