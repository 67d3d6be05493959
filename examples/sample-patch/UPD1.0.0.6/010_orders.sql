create table orders (
  order_id    integer primary key,
  customer_id integer not null references customer,
  amount      numeric(12, 2) not null
);

create or replace function order_total(p_customer integer) returns numeric
language plpgsql as $$
begin
  -- A ";" inside a dollar-quoted body ends nothing.
  return (select coalesce(sum(amount), 0) from orders where customer_id = p_customer);
end;
$$;

do $$
begin
  insert into orders values (1, 1, 120.50), (2, 1, 79.50), (3, 2, 15.00);
end
$$;

select customer_id, order_total(customer_id) as total from customer order by customer_id;
