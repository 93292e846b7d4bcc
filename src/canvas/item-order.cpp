#include "canvas/item-order.hpp"

#include <algorithm>

ItemSide side_of(const std::vector<StackEntry> &stack, size_t index)
{
	for (size_t i = index + 1; i < stack.size(); i++)
		if (stack[i].bound)
			return ItemSide::below;
	return ItemSide::above;
}

size_t insert_index(const std::vector<StackEntry> &stack, ItemSide side)
{
	if (side == ItemSide::above)
		return stack.size();
	for (size_t i = 0; i < stack.size(); i++)
		if (stack[i].bound)
			return i;
	return 0;
}

std::vector<MergedEntry> merge_host_order(const std::vector<StackEntry> &stack, const std::vector<int64_t> &host,
					  const std::vector<bool> &keep)
{
	// The host's order for what it holds.
	std::vector<MergedEntry> merged;
	merged.reserve(stack.size() + host.size());
	for (size_t h = 0; h < host.size(); h++) {
		auto known = std::find_if(stack.begin(), stack.end(), [&](const StackEntry &entry) {
			return entry.id != 0 && entry.id == host[h];
		});
		if (known != stack.end())
			merged.push_back({false, static_cast<size_t>(known - stack.begin())});
		else
			merged.push_back({true, h});
	}
	auto in_host = [&](const StackEntry &entry) {
		return entry.id != 0 && std::find(host.begin(), host.end(), entry.id) != host.end();
	};
	// Each kept entry outside the host's scene goes directly above the entry
	// that was below it and is still there (after the kept ones already put
	// there), at the bottom when none is.
	size_t after = 0; // where the next kept entry goes
	for (size_t i = 0; i < stack.size(); i++) {
		if (in_host(stack[i])) {
			auto at = std::find_if(merged.begin(), merged.end(),
					       [&](const MergedEntry &m) { return !m.from_host && m.index == i; });
			after = static_cast<size_t>(at - merged.begin()) + 1;
			continue;
		}
		const bool stays = stack[i].bound || (i < keep.size() && keep[i]);
		if (!stays)
			continue;
		merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(after), MergedEntry{false, i});
		after++;
	}
	return merged;
}

std::vector<size_t> move_entry(size_t count, size_t index, StackMove move)
{
	std::vector<size_t> order(count);
	for (size_t i = 0; i < count; i++)
		order[i] = i;
	if (index >= count)
		return order;
	size_t to = index;
	switch (move) {
	case StackMove::up:
		to = index + 1 < count ? index + 1 : index;
		break;
	case StackMove::down:
		to = index > 0 ? index - 1 : 0;
		break;
	case StackMove::top:
		to = count - 1;
		break;
	case StackMove::bottom:
		to = 0;
		break;
	}
	order.erase(order.begin() + static_cast<std::ptrdiff_t>(index));
	order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), index);
	return order;
}
