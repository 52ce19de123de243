SELECT pool_change_attach_table('llm_provider', 'pool.llmProvider', false, 'id', NULL,
    ARRAY['id', 'name', 'endpoint', 'api_key_ref', 'created_at', 'updated_at']);
SELECT pool_change_attach_table('ai_agent', 'pool.aiAgent', false, 'id', NULL,
    ARRAY['id', 'provider_id', 'name', 'model', 'system_prompt', 'temperature', 'max_tool_turns', 'created_at',
          'updated_at']);
